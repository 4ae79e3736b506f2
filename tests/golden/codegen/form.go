package main

import (
	"fmt"
	"io"
	"net/http"
	"net/url"
	"strings"
)

func main() {
	// Encode writes the pairs sorted by name.
	form := url.Values{}
	form.Add("a b", "c&d")
	form.Add("q", "x y*~")
	payload := strings.NewReader(form.Encode())

	req, err := http.NewRequest("PUT", "https://api.example.com/form", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("Content-Type", "application/x-www-form-urlencoded")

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
