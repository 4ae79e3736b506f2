// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    // Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::none())
        .timeout(std::time::Duration::from_millis(30000))
        .build()?;

    let response = client
        .request(reqwest::Method::POST, "https://api.example.com/users")
        .header("Content-Type", "application/json; charset=utf-8")
        .header("Authorization", "Bearer abc")
        .body(r#"{"name":"Ada","tags":["a","b"],"n":1.5,"big":12345678901234,"ok":true,"none":null,"empty":{}}"#)
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
