package main

import (
	"fmt"
	"io"
	"net/http"
	"strings"
	"time"
)

func main() {
	payload := strings.NewReader("{\"name\":\"Ada\",\"tags\":[\"a\",\"b\"],\"n\":1.5,\"big\":12345678901234,\"ok\":true,\"none\":null,\"empty\":{}}")

	req, err := http.NewRequest("POST", "https://api.example.com/users", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("Content-Type", "application/json; charset=utf-8")
	req.Header.Add("Authorization", "Bearer abc")

	// Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
	client := &http.Client{
		Timeout: 30000 * time.Millisecond,
		CheckRedirect: func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse },
	}
	res, err := client.Do(req)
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
