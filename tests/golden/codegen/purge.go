package main

import (
	"fmt"
	"io"
	"net/http"
	"strings"
)

func main() {
	payload := strings.NewReader(`first
second "#quoted"#`)

	req, err := http.NewRequest("PURGE", "http://127.0.0.1/cache", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("Content-Type", "text/plain")
	req.Host = "cache"

	res, err := http.DefaultClient.Do(req)
	if err != nil {
		panic(err)
	}
	defer res.Body.Close()

	body, err := io.ReadAll(res.Body)
	if err != nil {
		panic(err)
	}
	fmt.Println(res.Status)
	fmt.Println(string(body))
}
